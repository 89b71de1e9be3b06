"""A small X client on ctypes for the benchmarks: it watches top-level windows being created and
mapped, grabs a window's pixels each time the X server reports damage to it, and presses keys
through XTest from this process, so that no helper process is started for a key press."""

import ctypes
import ctypes.util
import select
import time

_x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_damage = ctypes.CDLL(ctypes.util.find_library("Xdamage") or "libXdamage.so.1")
_xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")

Window = ctypes.c_ulong
Atom = ctypes.c_ulong

CREATE_NOTIFY, DESTROY_NOTIFY, UNMAP_NOTIFY, MAP_NOTIFY = 16, 17, 18, 19
CONFIGURE_NOTIFY, PROPERTY_NOTIFY = 22, 28
STRUCTURE_NOTIFY_MASK = 1 << 17
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
PROPERTY_CHANGE_MASK = 1 << 22
Z_PIXMAP = 2
ALL_PLANES = 0xFFFFFFFF
DAMAGE_REPORT_NON_EMPTY = 3


class _AnyEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", Window), ("window", Window)]


class _CreateEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("parent", Window), ("window", Window),
                ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int),
                ("override_redirect", ctypes.c_int)]


class _ConfigureEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", Window), ("window", Window),
                ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int)]


class _DamageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("drawable", ctypes.c_ulong),
                ("damage", ctypes.c_ulong), ("level", ctypes.c_int), ("more", ctypes.c_int)]


class _Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("any", _AnyEvent), ("create", _CreateEvent),
                ("configure", _ConfigureEvent), ("damage", _DamageEvent),
                ("pad", ctypes.c_long * 24)]


class _WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", Window), ("class_", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class _Image(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
# Windows come and go while they are looked at: an X error about one that is gone is no failure.
_ignore_errors = _ERROR_HANDLER(lambda display, error: 0)

_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
_x11.XDefaultRootWindow.restype = Window
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XSelectInput.argtypes = [ctypes.c_void_p, Window, ctypes.c_long]
_x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
_x11.XPending.argtypes = [ctypes.c_void_p]
_x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_Event)]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XInternAtom.restype = Atom
_x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x11.XGetWindowProperty.argtypes = [
    ctypes.c_void_p, Window, Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int, Atom,
    ctypes.POINTER(Atom), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
_x11.XFree.argtypes = [ctypes.c_void_p]
_x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window,
                                      ctypes.POINTER(_WindowAttributes)]
_x11.XGetImage.restype = ctypes.POINTER(_Image)
_x11.XGetImage.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                           ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
_x11.XDestroyImage.argtypes = [ctypes.POINTER(_Image)]
_x11.XKeysymToKeycode.restype = ctypes.c_ubyte
_x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x11.XStringToKeysym.restype = ctypes.c_ulong
_x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
_damage.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                          ctypes.POINTER(ctypes.c_int)]
_damage.XDamageCreate.restype = ctypes.c_ulong
_damage.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
_damage.XDamageSubtract.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                    ctypes.c_ulong]
_damage.XDamageDestroy.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]


class Frame:
    """One grab of a window: when it was taken and its pixels (32-bit BGRX rows)."""

    def __init__(self, at, width, height, pixels):
        self.at, self.width, self.height, self.pixels = at, width, height, pixels


class Display:
    """A connection to the X server that watches the top-level windows of one process."""

    def __init__(self):
        _x11.XSetErrorHandler(_ignore_errors)
        self.handle = _x11.XOpenDisplay(None)
        if not self.handle:
            raise RuntimeError("cannot open the X display")
        self.root = _x11.XDefaultRootWindow(self.handle)
        event_base, error_base = ctypes.c_int(), ctypes.c_int()
        if not _damage.XDamageQueryExtension(self.handle, ctypes.byref(event_base),
                                             ctypes.byref(error_base)):
            raise RuntimeError("the X server has no DAMAGE extension")
        self.damage_notify = event_base.value
        self.pid_atom = _x11.XInternAtom(self.handle, b"_NET_WM_PID", False)
        self.cardinal = _x11.XInternAtom(self.handle, b"CARDINAL", False)
        _x11.XSelectInput(self.handle, self.root, SUBSTRUCTURE_NOTIFY_MASK)
        _x11.XSync(self.handle, False)
        self.fd = _x11.XConnectionNumber(self.handle)
        self.handlers = []

    def close(self):
        _x11.XCloseDisplay(self.handle)

    def watch(self, window):
        """Structure and property events of a top-level window from now on."""
        _x11.XSelectInput(self.handle, window, STRUCTURE_NOTIFY_MASK | PROPERTY_CHANGE_MASK)

    def pid_of(self, window):
        kind, format_, count, after = Atom(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        status = _x11.XGetWindowProperty(self.handle, window, self.pid_atom, 0, 1, False,
                                         self.cardinal, ctypes.byref(kind),
                                         ctypes.byref(format_), ctypes.byref(count),
                                         ctypes.byref(after), ctypes.byref(data))
        if status != 0 or not data.value:
            return None
        pid = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0] if count.value else None
        _x11.XFree(data)
        return pid

    def size_of(self, window):
        attributes = _WindowAttributes()
        if not _x11.XGetWindowAttributes(self.handle, window, ctypes.byref(attributes)):
            return None
        return attributes.width, attributes.height, attributes.map_state == 2

    def track_damage(self, window):
        return _damage.XDamageCreate(self.handle, window, DAMAGE_REPORT_NON_EMPTY)

    def clear_damage(self, damage):
        _damage.XDamageSubtract(self.handle, damage, 0, 0)

    def drop_damage(self, damage):
        _damage.XDamageDestroy(self.handle, damage)

    def grab(self, window):
        """The window's pixels now, or None when it is not viewable."""
        size = self.size_of(window)
        if not size or not size[2]:
            return None
        width, height, _ = size
        image = _x11.XGetImage(self.handle, window, 0, 0, width, height, ALL_PLANES, Z_PIXMAP)
        if not image:
            return None
        try:
            contents = image.contents
            rows = ctypes.string_at(contents.data, contents.bytes_per_line * contents.height)
            if contents.bytes_per_line != width * 4:
                rows = b"".join(rows[y * contents.bytes_per_line:][:width * 4]
                                for y in range(height))
            return Frame(time.monotonic(), width, height, rows)
        finally:
            _x11.XDestroyImage(image)

    def keycode(self, name):
        return _x11.XKeysymToKeycode(self.handle, _x11.XStringToKeysym(name.encode()))

    def press(self, names):
        """Presses the keys in order and lets them go in reverse order, as one chord."""
        codes = [self.keycode(name) for name in names]
        for code in codes:
            _xtst.XTestFakeKeyEvent(self.handle, code, True, 0)
        for code in reversed(codes):
            _xtst.XTestFakeKeyEvent(self.handle, code, False, 0)
        _x11.XFlush(self.handle)
        return time.monotonic()

    def events(self, timeout):
        """The events that come within `timeout` seconds (at least one wait), as (time, event)."""
        deadline = time.monotonic() + timeout
        while True:
            while _x11.XPending(self.handle):
                event = _Event()
                _x11.XNextEvent(self.handle, ctypes.byref(event))
                at = time.monotonic()
                yield at, event
                if at >= deadline:
                    return
            left = deadline - time.monotonic()
            if left <= 0:
                return
            select.select([self.fd], [], [], left)


def event_window(event):
    return event.any.window
