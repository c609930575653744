"""The line that says which long step of a conversion runs."""

WIDTH = 79


class Progress:
    """Rewritten in place on a terminal, and cleared before anything else is said there; not
    written at all to a log or a pipe, which see only the converter's own lines."""

    def __init__(self, stream, prefix):
        self.stream, self.prefix = stream, prefix
        self.on = stream.isatty()
        self.shown = False

    def __call__(self, text):
        if self.on:
            self._write("\r" + (self.prefix + text)[:WIDTH].ljust(WIDTH))
            self.shown = True

    def clear(self):
        if self.shown:
            self._write("\r" + " " * WIDTH + "\r")
            self.shown = False

    def _write(self, text):
        try:
            self.stream.write(text)
            self.stream.flush()
        except OSError:
            self.on = False  # the terminal is gone; the conversion goes on without it


def silent(text):
    pass
