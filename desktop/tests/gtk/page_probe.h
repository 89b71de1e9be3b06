#pragma once

// Test-only access to the webview of a window of the real shell: what a test needs to read a
// page's state and to set up the engine before a page loads. Not part of the shell's API.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "platform/base/result.h"
#include "platform/shell/command_call.h"
#include "platform/shell/shell.h"

namespace lumivale_test {

// Runs `body` as the body of an async function in the page of the window `label` and answers
// what it returns, carried as JSON. Callable from any thread but the main thread.
platform::Result<platform::Json> evaluate_in_page(const platform::AppHandle& app,
                                                  const std::string& label,
                                                  const std::string& body);

// Runs `work` with the window's webview on the main thread and waits for it.
platform::Status with_webview(const platform::AppHandle& app, const std::string& label,
                              const std::function<void(WebKitWebView*)>& work);

// The engine's settings and scripts, for the setup hook (main thread) before a page loads.
void set_preferred_languages(const platform::AppHandle& app,
                             const std::vector<std::string>& languages);
void add_document_start_script(const platform::AppHandle& app, const std::string& source);

}  // namespace lumivale_test
