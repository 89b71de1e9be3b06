#pragma once

// Test-only reach into the webview of a shell window, straight through WebKitGTK: the shell
// offers pages no way to be inspected or evaluated from outside.

#include <chrono>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/shell.h"
#include "shell_harness.h"

namespace lumivale_test {

// Runs `body` as the body of an async function in the page of the window titled `title` and
// answers its result as JSON (undefined reads as null). Call it from a thread other than the main
// thread.
platform::Result<Json> evaluate_in_page(const platform::AppHandle& app, const std::string& title,
                                        const std::string& body,
                                        std::chrono::seconds timeout = kEventTimeout);

// Sets the languages that the webview of the window titled `title` reports to its pages, from the
// next load on.
platform::Status set_page_languages(const platform::AppHandle& app, const std::string& title,
                                    const std::vector<std::string>& languages);

}  // namespace lumivale_test
