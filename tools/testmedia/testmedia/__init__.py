"""Generator of realistic install media for tests, the demo and benchmarks."""
from .builder import MediumError, build
from .checksum import file_jamcrc, jamcrc, jamcrc_text
from .defects import DEFECTS
from .description import DescriptionError, default_description, load
from .formats import parse_launcher_env, render_template

__all__ = ["build", "MediumError", "DescriptionError", "DEFECTS", "default_description", "load", "jamcrc",
           "jamcrc_text", "file_jamcrc", "parse_launcher_env", "render_template"]
