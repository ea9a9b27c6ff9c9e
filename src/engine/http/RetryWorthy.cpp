/*
 * Judges by the number alone; 408 counts as final.
 */
#include "engine/http/RetryWorthy.h"

namespace pelorin::engine {

bool RetryWorthy(long httpStatus) {
    return httpStatus == 429 || (httpStatus >= 500 && httpStatus <= 599);
}

} // namespace pelorin::engine
