#include "install/ScriptRunner.h"

#import <Foundation/Foundation.h>

namespace {

// The elevated scripts run by the system's AppleScript; macOS shows its own
// password prompt for `do shell script ... with administrator privileges`.
// Built without ARC: the script object is released by hand.
class NSAppleScriptRunner final : public ScriptRunner {
  public:
    bool run(const std::string& source) override {
        @autoreleasepool {
            NSString* text = [NSString stringWithUTF8String:source.c_str()];
            if (text == nil)
                return false;
            NSAppleScript* script = [[NSAppleScript alloc] initWithSource:text];
            NSAppleEventDescriptor* result = [script executeAndReturnError:nil];
            const bool succeeded = result != nil;
            [script release];
            return succeeded;
        }
    }
};

} // namespace

std::unique_ptr<ScriptRunner> MakeScriptRunner(const Folders&) {
    return std::make_unique<NSAppleScriptRunner>();
}
