#include "install/elevated/ScriptRunner.h"

namespace pelorin::install {

#import <Foundation/Foundation.h>

namespace {

// The elevated scripts run by the system's AppleScript; macOS shows its own
// password prompt for `do shell script ... with administrator privileges`.
// Built without ARC: the script object is released by hand. The script says
// where its bundles go; macOS asks for the password whatever the folder.
class NSAppleScriptRunner final : public ScriptRunner {
  public:
    base::Status run(const std::string& source, const ExtraFolder&) override {
        @autoreleasepool {
            NSString* text = [NSString stringWithUTF8String:source.c_str()];
            if (text == nil)
                return base::Status::Error("the script is not valid UTF-8");
            NSAppleScript* script = [[NSAppleScript alloc] initWithSource:text];
            NSDictionary* errorInfo = nil;
            NSAppleEventDescriptor* result = [script executeAndReturnError:&errorInfo];
            [script release];
            if (result != nil)
                return {};
            NSString* message = errorInfo[NSAppleScriptErrorMessage];
            return base::Status::Error(message != nil ? std::string([message UTF8String])
                                                      : "the script did not run");
        }
    }
};

} // namespace

std::unique_ptr<ScriptRunner> MakeScriptRunner(const model::Folders&) {
    return std::make_unique<NSAppleScriptRunner>();
}

} // namespace pelorin::install
