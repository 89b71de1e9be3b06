// Texts of the local pages in English, Portuguese and Spanish, and the pages' one way to the
// native side.

const EXAMPLE_ADDRESS = "homeassistant.local:8123";

const STRINGS = {
  en: {
    setupTitle: "Connect to Home Assistant",
    setupLead: "Lumivale opens from the menu bar or the tray, with a click or ⌥⌘H / Ctrl+Alt+H.",
    serverLabel: "Server",
    serverHint: "The same address you open in the browser, like " + EXAMPLE_ADDRESS + ".",
    connect: "Connect",
    connecting: "Connecting…",
    invalid: "That doesn't look like an address. Try " + EXAMPLE_ADDRESS + ".",
    unreachable: "Couldn't reach Home Assistant at that address. Check it and the network.",
    windowTitle: "Window",
    sizeTitle: "Size",
    sizeCompact: "Compact",
    sizeWide: "Wide",
    opacityTitle: "Transparency",
    opacityHint: "Lumivale shows next to this window while you adjust it.",
    opacityMore: "Translucent",
    opacityLess: "Solid",
    generalTitle: "General",
    autostart: "Open at login",
    autostartHint: "Lumivale waits in the menu bar or the tray.",
    shortcut: "Shortcut to open and close",
    serverTitle: "Home Assistant",
    change: "Change",
    updatesTitle: "Updates",
    updateIdle: "Lumivale updates itself and asks before restarting.",
    updateCheck: "Check for updates",
    updateChecking: "Checking…",
    updateCurrent: "You have the latest version.",
    updateFailed: "Couldn't check for updates. Check the internet connection.",
    updateReady: "Ready to install: version",
    updateRestart: "Restart and update",
  },
  pt: {
    setupTitle: "Conecte ao Home Assistant",
    setupLead:
      "O Lumivale abre pela barra de menus ou pela bandeja, com um clique ou ⌥⌘H / Ctrl+Alt+H.",
    serverLabel: "Servidor",
    serverHint: "O mesmo endereço que você abre no navegador, como " + EXAMPLE_ADDRESS + ".",
    connect: "Conectar",
    connecting: "Conectando…",
    invalid: "Isso não parece um endereço. Tente " + EXAMPLE_ADDRESS + ".",
    unreachable:
      "Não foi possível chegar ao Home Assistant nesse endereço. Confira o endereço e a rede.",
    windowTitle: "Janela",
    sizeTitle: "Tamanho",
    sizeCompact: "Compacta",
    sizeWide: "Ampla",
    opacityTitle: "Transparência",
    opacityHint: "O Lumivale aparece ao lado desta janela enquanto você ajusta.",
    opacityMore: "Translúcida",
    opacityLess: "Sólida",
    generalTitle: "Geral",
    autostart: "Abrir ao iniciar o sistema",
    autostartHint: "O Lumivale fica esperando na barra de menus ou na bandeja.",
    shortcut: "Atalho para abrir e fechar",
    serverTitle: "Home Assistant",
    change: "Alterar",
    updatesTitle: "Atualizações",
    updateIdle: "O Lumivale se atualiza sozinho e pergunta antes de reiniciar.",
    updateCheck: "Procurar atualizações",
    updateChecking: "Procurando…",
    updateCurrent: "Você está com a versão mais recente.",
    updateFailed: "Não foi possível procurar atualizações. Confira a internet.",
    updateReady: "Pronta para instalar: versão",
    updateRestart: "Reiniciar e atualizar",
  },
  es: {
    setupTitle: "Conecta con Home Assistant",
    setupLead:
      "Lumivale se abre desde la barra de menús o la bandeja, con un clic o ⌥⌘H / Ctrl+Alt+H.",
    serverLabel: "Servidor",
    serverHint: "La misma dirección que abres en el navegador, como " + EXAMPLE_ADDRESS + ".",
    connect: "Conectar",
    connecting: "Conectando…",
    invalid: "Eso no parece una dirección. Prueba " + EXAMPLE_ADDRESS + ".",
    unreachable: "No se pudo llegar a Home Assistant en esa dirección. Revisa la dirección y la red.",
    windowTitle: "Ventana",
    sizeTitle: "Tamaño",
    sizeCompact: "Compacta",
    sizeWide: "Amplia",
    opacityTitle: "Transparencia",
    opacityHint: "Lumivale aparece junto a esta ventana mientras la ajustas.",
    opacityMore: "Translúcida",
    opacityLess: "Sólida",
    generalTitle: "General",
    autostart: "Abrir al iniciar sesión",
    autostartHint: "Lumivale espera en la barra de menús o la bandeja.",
    shortcut: "Atajo para abrir y cerrar",
    serverTitle: "Home Assistant",
    change: "Cambiar",
    updatesTitle: "Actualizaciones",
    updateIdle: "Lumivale se actualiza solo y pregunta antes de reiniciar.",
    updateCheck: "Buscar actualizaciones",
    updateChecking: "Buscando…",
    updateCurrent: "Tienes la versión más reciente.",
    updateFailed: "No se pudo buscar actualizaciones. Revisa la conexión a internet.",
    updateReady: "Lista para instalar: versión",
    updateRestart: "Reiniciar y actualizar",
  },
};

// Chosen once per page load: the first two characters of the webview's language, lower-cased.
const language = (navigator.language || "en").slice(0, 2).toLowerCase();

const has = (table, key) => Object.prototype.hasOwnProperty.call(table, key);

export function t(key) {
  const table = has(STRINGS, language) ? STRINGS[language] : STRINGS.en;
  if (has(table, key)) return table[key];
  if (has(STRINGS.en, key)) return STRINGS.en[key];
  return key;
}

export function translatePage() {
  document.documentElement.lang = language;
  for (const element of document.querySelectorAll("[data-t]")) {
    element.textContent = t(element.getAttribute("data-t"));
  }
}

// The shell's script object is looked up at each call, and its promise is handed back as it is.
export function invoke(command, args) {
  return window.__LUMIVALE__.invoke(command, args);
}
