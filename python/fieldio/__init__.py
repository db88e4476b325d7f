from ._core import FieldFileError
