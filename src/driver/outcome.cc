#include "driver/outcome.h"

namespace {

constexpr int32_t kExitSuccess = 0;
constexpr int32_t kExitFailure = 1;
constexpr int32_t kExitHostUnresolved = 2;
constexpr int32_t kExitFileFailed = 3;

}  // namespace

int32_t exitCode(Outcome outcome) {
    switch (outcome) {
        case Outcome::kBodyTaken:
        case Outcome::kNoBody:
        case Outcome::kShown:
            return kExitSuccess;
        case Outcome::kNoUrl:
        case Outcome::kBadValue:
        case Outcome::kTransferFailed:
            return kExitFailure;
        case Outcome::kHostUnresolved:
        case Outcome::kInvalidUrl:
            return kExitHostUnresolved;
        case Outcome::kFileFailed:
            return kExitFileFailed;
    }
    return kExitFailure;
}
