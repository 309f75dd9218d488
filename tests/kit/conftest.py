"""The kit's pure parts, tested in-process: the checkout's kit/ package comes first on the path."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
