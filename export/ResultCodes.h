// The English message of a result code, as GetLastErrorMsg gives it, from
// the project's result table (common/ResultTable).
#pragma once

namespace kavo {

// A static string that lives as long as the library. Codes without a
// message of their own give "Please check pkcs#11 CKR_XXXX".
const char *ResultMessage(int code);

}  // namespace kavo
