"""What the grabs of a window show: when the page first appears in it, when it is complete, and
whether the first painted frame was already the finished page. A run's last grab, taken once the
page has settled, is the finished page; pixels that still change at the end (a blinking caret)
are left out of every comparison."""

# Two pixels are the same when no channel differs by more than this: rounding in scaling and
# blending, not content.
CHANNEL_TOLERANCE = 8
# The page has appeared when this share of the pixels is already as in the finished page: its
# background is there, whatever the texts and images are doing.
PAINTED_SHARE = 0.5
# Complete: at most this share of the pixels differs from the finished page.
COMPLETE_SHARE = 0.0005
# Every n-th pixel is enough to tell an empty view from a painted page.
SAMPLE_STEP = 7


def _same(a, b, index):
    return (abs(a[index] - b[index]) <= CHANNEL_TOLERANCE and
            abs(a[index + 1] - b[index + 1]) <= CHANNEL_TOLERANCE and
            abs(a[index + 2] - b[index + 2]) <= CHANNEL_TOLERANCE)


def unstable_pixels(frames, since):
    """Pixel indices that change between the grabs taken after `since`."""
    late = [frame for frame in frames if frame.at >= since]
    changing = set()
    for before, after in zip(late, late[1:]):
        changing |= set(differing_pixels(before, after))
    return changing


def differing_pixels(a, b, skip=frozenset()):
    if a.width != b.width or a.height != b.height:
        return list(range(a.width * a.height))
    found = []
    stride = a.width * 4
    for y in range(a.height):
        start = y * stride
        if a.pixels[start:start + stride] == b.pixels[start:start + stride]:
            continue
        for x in range(a.width):
            index = start + x * 4
            pixel = y * a.width + x
            if pixel not in skip and not _same(a.pixels, b.pixels, index):
                found.append(pixel)
    return found


def painted_share(frame, final):
    if frame.width != final.width or frame.height != final.height:
        return 0.0
    total = same = 0
    for index in range(0, len(frame.pixels), 4 * SAMPLE_STEP):
        total += 1
        same += _same(frame.pixels, final.pixels, index)
    return same / total if total else 0.0


def is_undrawn(frame):
    """All black: the window is mapped but nothing has been drawn into it yet."""
    pixels = frame.pixels
    return not any(pixels[index] or pixels[index + 1] or pixels[index + 2]
                   for index in range(0, len(pixels), 4 * SAMPLE_STEP))


class Reading:
    """The figures of one capture, in seconds from `origin`."""

    def __init__(self, frames, origin, settle_from):
        final = frames[-1]
        skip = unstable_pixels(frames, settle_from)
        limit = COMPLETE_SHARE * final.width * final.height
        self.first_paint = self.complete = None
        self.first_frame_complete = None
        self.empty_frames = 0
        for frame in frames:
            if self.first_paint is None:
                if painted_share(frame, final) < PAINTED_SHARE:
                    self.empty_frames += not is_undrawn(frame)
                    continue
                self.first_paint = frame.at - origin
                self.first_frame_complete = len(differing_pixels(frame, final, skip)) <= limit
            if len(differing_pixels(frame, final, skip)) <= limit:
                self.complete = frame.at - origin
                break
