#pragma once
#include "token/Layer.h"
