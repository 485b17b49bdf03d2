#include "driver/output_file.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "driver/server_text.h"
#include "platform/file.h"

void chooseOutputName(RunState& run) {
    if (run.outputName.length() != 0) {
        return;
    }
    // A fragment is no part of the name: "f.zip#sha256=..." saves as f.zip.
    const Estring url = URL::withoutFragment(run.urlArgument);
    const char* afterScheme = strstr(url.text, "://");
    Estring rest(afterScheme != nullptr ? afterScheme + 3 : url.text);
    if (rest.find('/') != -1) {
        run.outputName = url.mid(static_cast<uint32_t>(url.findLast('/') + 1));
    } else {
        // No path: the host text, port and a query included, without the
        // user-info. An '@' in the query is not the user-info's end, so
        // "host?a@b" is saved as that.
        run.outputName = rest.mid(static_cast<uint32_t>(URL::userInfoEnd(rest) + 1));
    }
    if (run.outputName.length() == 0) {
        run.outputName = "index.html";
    }
    // A name the system could not take, or would take for a device, is
    // saved as one it can.
    std::vector<char> saved(static_cast<size_t>(run.outputName.length()) +
                            platform::kSavedNameGrowth + 1);
    platform::savedUrlName(run.outputName.text, saved.data());
    run.outputName = saved.data();
}

Step openOutputFile(RunState& run) {
    int64_t size = 0;
    const int32_t result =
        platform::openOutput(run.outputName.text, &run.outputFile, &size, &run.outputCreated);
    if (result == platform::kFileBusy) {
        printServerLine("Error: another download is using file ", run.outputName);
        return Step::kFailed;
    }
    if (result != 0) {
        printServerLine("Error: unable to create file ", run.outputName);
        return Step::kFailed;
    }
    if (size >= 1) {
        run.resumeMode = 1;
        run.existingSize = size;
        char kept[kMaxValidatorLength + 1];
        // One of another form is no validator of ours: the file resumes as
        // one without.
        if (platform::readValidator(run.outputName.text, run.outputFile, kept, sizeof kept) > 0 &&
            isValidator(Estring(kept))) {
            run.keptValidator = kept;
        }
    }
    return Step::kDone;
}

void keepValidator(const RunState& run, const Verdict& verdict) {
    if (verdict.storeValidator) {
        platform::keepValidator(run.outputName.text, run.outputFile, verdict.validator.text);
    }
}

void reportWriteFailure(const RunState& run) {
    printServerLine(kWriteFailed, run.outputName);
}
