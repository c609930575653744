"""The one kind of failure the converter reports."""


class ConversionError(Exception):
    """A checkpoint the engine cannot run as it stands: one line naming what and what was expected.

    The converter prints it and leaves no output file behind.
    """
