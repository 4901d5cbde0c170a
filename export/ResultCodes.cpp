#include "export/ResultCodes.h"

#include "common/ResultTable.h"

namespace kavo {

const char *ResultMessage(int code) { return common::ResultMessage(code); }

}  // namespace kavo
