/*
 * Expands the RASTDUMP_RESULT_CODES list into one table, built on first use, and finds a code's
 * short name by scanning that table in order.
 */
#include "result_codes.h"

const std::vector<ResultCode>& resultCodes()
{
    static const std::vector<ResultCode> all = {
#define RASTDUMP_RESULT_ROW(name, code, shortName, refused) {code, #name, shortName, refused},
        RASTDUMP_RESULT_CODES(RASTDUMP_RESULT_ROW)
#undef RASTDUMP_RESULT_ROW
    };
    return all;
}

const char* shortNameOf(int code)
{
    for (const ResultCode& c : resultCodes())
        if (c.code == code)
            return c.shortName;
    // A code missing from the list, such as 4, gets an empty string rather than null.
    return "";
}
