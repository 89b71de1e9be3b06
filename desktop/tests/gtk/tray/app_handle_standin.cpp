// Until the GTK shell provides the application, the X tests make handles from no application:
// the tray, menu and shortcut code only copies the handle and hands it back to the handlers.

#include "platform/shell.h"

namespace platform {

AppHandle::AppHandle(std::shared_ptr<backend::Application> app) : app_(std::move(app)) {}

}  // namespace platform
