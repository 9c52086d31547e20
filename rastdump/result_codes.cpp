#include "result_codes.h"

const std::vector<ResultCode>& resultCodes()
{
    static const std::vector<ResultCode> all = {
#define RASTDUMP_RESULT_ROW(name, code, refused) {code, #name, refused},
        RASTDUMP_RESULT_CODES(RASTDUMP_RESULT_ROW)
#undef RASTDUMP_RESULT_ROW
    };
    return all;
}
