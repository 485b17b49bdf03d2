#include "driver/outcome.h"

#include "driver/exit_codes.h"

int32_t exitCode(Outcome outcome) {
    switch (outcome) {
        case Outcome::kBodyTaken:
        case Outcome::kNoBody:
        case Outcome::kShown:
            return kExitSuccess;
        case Outcome::kNoUrl:
        case Outcome::kBadValue:
        case Outcome::kTransferFailed:
            return kExitTransferFailed;
        case Outcome::kHostUnresolved:
        case Outcome::kInvalidUrl:
            return kExitHostUnresolved;
        case Outcome::kFileFailed:
            return kExitFileFailed;
    }
    return kExitTransferFailed;
}
