// The token layer reaching up into a Part: the check must refuse this.
#include "keys/Container.h"
