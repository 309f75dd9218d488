"""The kit's modules depend only on those above them, in the order the package's map gives
(kit/__init__.py): a module never imports one listed after it, nor one the map does not list. A
package's modules (kit/hints/) are listed by their dotted names (hints.texts)."""
import ast
import os
import re

import kit
from kit.commands import COMMANDS

KIT = os.path.dirname(kit.__file__)


def order():
    return re.findall(r"^  ([\w.]+) ", kit.__doc__, re.MULTILINE)


def kit_imports(module):
    with open(os.path.join(KIT, *module.split(".")) + ".py") as f:
        tree = ast.parse(f.read())
    found = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.ImportFrom) and node.module and node.module.startswith("kit."):
            found.add(node.module[len("kit."):])
        elif isinstance(node, ast.ImportFrom) and node.module == "kit":
            found.update(alias.name for alias in node.names)
        elif isinstance(node, ast.Import):
            found.update(a.name[len("kit."):] for a in node.names if a.name.startswith("kit."))
    return found


def modules():
    """The kit's modules by dotted name, a package's (a folder with __init__.py) among them."""
    found = []
    for folder, _, names in os.walk(KIT):
        package = os.path.relpath(folder, KIT).replace(os.sep, ".")
        if package != "." and "__init__.py" not in names:
            continue
        found += [(name[:-3] if package == "." else package + "." + name[:-3])
                  for name in names if name.endswith(".py") and name != "__init__.py"]
    return sorted(found)


def test_every_module_is_on_the_map():
    assert sorted(order()) == modules()


def test_each_module_imports_only_those_above_it():
    listed = order()
    wrong = {module: sorted(name for name in kit_imports(module)
                            if name not in listed[:listed.index(module)])
             for module in listed}
    assert {module: names for module, names in wrong.items() if names} == {}


def test_every_command_is_a_module_above_the_registry():
    """kit.commands imports each command's module when it is started, by its name."""
    listed = order()
    above = ["kit." + name for name in listed[:listed.index("commands")]]
    assert [c.module for c in COMMANDS.values() if c.module not in above] == []
