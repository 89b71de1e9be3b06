/*
 * Supplies the JavaScript that gives pages their interface to the shell. The first script creates
 * a global object with `invoke`, which posts a command to the shell's endpoint and turns the
 * response into a promise. The component scripts look that object up and hang a frozen group of
 * functions on it, each forwarding to `invoke` under a component prefix. They therefore have to
 * run after the first script in the same page. The texts are string literals, so the returned
 * views stay valid for the whole run.
 */
#include "platform/shell/global_scripts.h"

namespace platform {

std::string_view shell_global_script() {
  // The early return makes a second run harmless: redefining the non-configurable property would
  // throw, and a second mousedown listener would send every drag command twice. The property is
  // locked but its object is not frozen, because the component scripts still add to it. An empty
  // answer becomes null, and text that is not JSON is passed on as it is. The first press of a
  // double click has detail 1 and starts a drag; the second has detail 2 and toggles maximising. A
  // region that is itself a control does not drag, since `contains` is true for the element
  // itself.
  return R"js((function () {
  'use strict';
  if (window.__LUMIVALE__) return;
  const endpoint = 'lumivale-ipc://localhost/';

  // Resolves with the command's JSON answer, rejects with its failure value.
  async function invoke(command, args) {
    const response = await fetch(endpoint + encodeURIComponent(String(command)), {
      method: 'POST',
      body: JSON.stringify(args === undefined ? {} : args),
    });
    const text = await response.text();
    let value = null;
    if (text !== '') {
      try {
        value = JSON.parse(text);
      } catch (error) {
        value = text;
      }
    }
    if (!response.ok) throw value;
    return value;
  }

  Object.defineProperty(window, '__LUMIVALE__', {
    value: { invoke },
    writable: false,
    configurable: false,
    enumerable: false,
  });

  // Drag regions: a primary-button press moves the window, a double click toggles maximising.
  // Controls inside a region keep their own clicks.
  const controls = 'a, button, input, select, textarea, label, [contenteditable]';
  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    const region = event.target.closest('[data-lumivale-drag-region]');
    if (!region || region.getAttribute('data-lumivale-drag-region') === 'false') return;
    const control = event.target.closest(controls);
    if (control && region.contains(control)) return;
    event.preventDefault();
    const command = event.detail === 2 ? 'plugin:window|internal_toggle_maximize'
                                       : 'plugin:window|start_dragging';
    invoke(command).catch(() => {});
  }, true);
})();
)js";
}

std::string_view launch_at_login_global_script() {
  // The prefix is joined to the command name, so `enable` goes out as
  // "plugin:launch-at-login|enable"; `invoke` percent-encodes the colon and the bar for the
  // address.
  return R"js((function () {
  'use strict';
  const shell = window.__LUMIVALE__;
  if (!shell) return;
  const call = (command, args) => shell.invoke('plugin:launch-at-login|' + command, args);
  shell.autostart = Object.freeze({
    enable: () => call('enable'),
    disable: () => call('disable'),
    isEnabled: () => call('is_enabled'),
  });
})();
)js";
}

std::string_view global_shortcut_global_script() {
  // The property names in the argument object are part of the message: one shortcut travels as
  // `shortcut`, a list as `shortcuts`.
  return R"js((function () {
  'use strict';
  const shell = window.__LUMIVALE__;
  if (!shell) return;
  const call = (command, args) => shell.invoke('plugin:global-shortcut|' + command, args);
  shell.globalShortcut = Object.freeze({
    register: (shortcut) => call('register', { shortcut }),
    registerAll: (shortcuts) => call('register_all', { shortcuts }),
    unregister: (shortcut) => call('unregister', { shortcut }),
    unregisterAll: () => call('unregister_all'),
    isRegistered: (shortcut) => call('is_registered', { shortcut }),
  });
})();
)js";
}

std::string_view link_opener_global_script() {
  return R"js((function () {
  'use strict';
  const shell = window.__LUMIVALE__;
  if (!shell) return;
  const call = (command, args) => shell.invoke('plugin:link-opener|' + command, args);
  shell.opener = Object.freeze({
    openUrl: (url) => call('open_url', { url }),
    openPath: (path) => call('open_path', { path }),
    revealItem: (path) => call('reveal_item', { path }),
  });
})();
)js";
}

std::string_view settings_store_global_script() {
  // The script keeps no store handle, so each call names its store by path. JSON leaves out
  // undefined properties: `set(path, key)` without a value sends only path and key, while null is
  // sent as null.
  return R"js((function () {
  'use strict';
  const shell = window.__LUMIVALE__;
  if (!shell) return;
  const call = (command, args) => shell.invoke('plugin:store|' + command, args);
  shell.store = Object.freeze({
    load: (path) => call('load', { path }),
    getStore: (path) => call('get_store', { path }),
    set: (path, key, value) => call('set', { path, key, value }),
    get: (path, key) => call('get', { path, key }),
    has: (path, key) => call('has', { path, key }),
    delete: (path, key) => call('delete', { path, key }),
    clear: (path) => call('clear', { path }),
    reset: (path) => call('reset', { path }),
    keys: (path) => call('keys', { path }),
    values: (path) => call('values', { path }),
    entries: (path) => call('entries', { path }),
    length: (path) => call('length', { path }),
    reload: (path) => call('reload', { path }),
    save: (path) => call('save', { path }),
  });
})();
)js";
}

std::string_view updater_global_script() {
  return R"js((function () {
  'use strict';
  const shell = window.__LUMIVALE__;
  if (!shell) return;
  const call = (command, args) => shell.invoke('plugin:updater|' + command, args);
  shell.updater = Object.freeze({
    check: () => call('check'),
    download: () => call('download'),
    install: () => call('install'),
    downloadAndInstall: () => call('download_and_install'),
  });
})();
)js";
}

std::vector<std::string_view> global_scripts() {
  // A component script placed before the shell's would find no object and return, leaving its
  // interface out of that page.
  return {shell_global_script(),           launch_at_login_global_script(),
          global_shortcut_global_script(), link_opener_global_script(),
          settings_store_global_script(),  updater_global_script()};
}

}  // namespace platform
