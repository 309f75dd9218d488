"""A class's pages of hints: the class folder (kit.classfolder) opened with the teacher's key
that made it, each copy's codes and hints, and its page written with them sealed.

Conventions:
- The same key, label and answer key give the same pages, byte for byte: scripts/variants makes
  the same folder again.
"""
import os
from typing import Dict, List, Optional, Sequence, Tuple

from kit.classfolder import ClassFolder, CopyName, Place, file_key
from kit.files import Refused, printable, replace_private
from kit.hints.page import hint_page, page_name
from kit.hints.seal import (class_code, class_salt, hint_code, hint_plaintext, hint_salt,
                            normal_code, page_salt, seal)
from kit.hints.texts import Facts, Hint, check_hints, copy_facts, copy_hints
from kit.keys import key_fingerprint
from kit.parallel import each
from kit.progress import Progress
from kit.roster import id_key

ONE_LAYOUT = ("with one layout every copy has every address of every other, so no hint about "
              "a place could be one copy's alone: no hints for this class")


class KeyedClass:
    """A class folder as the hints know it: the folder (kit.classfolder.ClassFolder) made by the
    key given, its label and layout, its copies (each with its who) and their codes."""

    def __init__(self, folder: str, key: bytes) -> None:
        self.folder = ClassFolder(folder)
        self.path = folder
        record = self.folder.record
        if record is None:
            raise Refused("%s has no record of what made it (made-by.json): it is no folder of "
                          "scripts/variants" % folder)
        made = record.made
        self.recorded = record.files
        if made.get("key") != key_fingerprint(key):
            raise Refused("the key given is not the one that made %s (its fingerprint %s, the "
                          "key's %s): give the class's key with --key" % (
                              folder, (made.get("key") or "none")[:16],
                              key_fingerprint(key)[:16]))
        label = made.get("label")
        if not isinstance(label, str):
            raise Refused("%s: no copies, or no label in its record" % folder)
        self.key, self.label, self.layout = key, label, made.get("layout")
        self.copies = self.folder.drawn()

    def find(self, text: str) -> CopyName:
        """The copy of a student's id (compared as the roster compares ids) or of a copy's
        name (with or without .exe, in any case)."""
        wanted = id_key(text)
        for copy in self.copies:
            if copy.student and id_key(copy.student) == wanted:
                return copy
        for copy in self.copies:
            if wanted in (file_key(copy.file), file_key(copy.stem)):
                return copy
        raise Refused("no student or copy %r in %s" % (printable(text), self.path))

    def code(self, copy: CopyName, item: str, level: int) -> str:
        """The code of a copy's hint, written in groups."""
        return hint_code(self.key, self.label, copy.who, item, level)

    def class_code(self, item: str, level: int) -> str:
        """The class's one code of a hint, written in groups (it opens only pages made with
        class seals: has_class_seals)."""
        return class_code(self.key, self.label, item, level)


def class_hints(key: Dict[str, Dict[str, Place]], copies: Sequence[CopyName], folder: str
                ) -> Tuple[Dict[str, List[Hint]], Dict[str, Facts]]:
    """({file: [Hint]}, {file: facts}) of a class's copies from its answer key ({file: {item:
    Place}}, kit.classfolder), checked (check_hints)."""
    facts: Dict[str, Facts] = {}
    hints: Dict[str, List[Hint]] = {}
    for copy in copies:
        if copy.file not in key:
            raise Refused("the answer key of %s has no row for %s" % (folder, copy.file))
        facts[copy.file] = copy_facts(copy.file, key[copy.file])
        hints[copy.file] = copy_hints(facts[copy.file])
    check_hints(hints, facts)
    return hints, facts


def sealing_code(written: str) -> str:
    """A code as the kit writes it, as it is sealed with (kit.hints.seal.normal_code)."""
    code = normal_code(written)
    assert code is not None  # hint_code and class_code write codes normal_code reads
    return code


def page_text(key: bytes, label: str, copy: CopyName, hints: List[Hint]) -> str:
    """The page of a copy with its hints sealed under their codes, and each again under the
    class's code of that hint."""
    salt = page_salt(key, label, copy.who)
    sealed = []
    class_sealed = []
    for hint in hints:
        text = hint_plaintext(hint)
        code = sealing_code(hint_code(key, label, copy.who, hint.item, hint.level))
        sealed.append((hint,) + seal(code, hint_salt(salt, hint.item, hint.level), text))
        code = sealing_code(class_code(key, label, hint.item, hint.level))
        class_sealed.append(seal(code, class_salt(salt, hint.item, hint.level), text))
    return hint_page(copy.file, copy.student, salt, sealed, class_sealed)


def write_pages(folder: str, key: bytes, label: str, copies: Sequence[CopyName],
                progress: Optional[Progress] = None,
                only: Optional[Sequence[CopyName]] = None) -> List[str]:
    """Writes the page of every copy (or of the copies only names, late joiners beside the
    class's pages) into folder, where their answer key is; returns the names written. The hints
    of all the copies are checked first: nothing is written for a class whose hints break their
    rules."""
    hints, _ = class_hints(ClassFolder.key_of(folder), copies, folder)
    copies = copies if only is None else only
    if progress:
        progress.stage("sealing the hints of each copy", len(copies))

    # Each copy's sealing (PBKDF2) is its own: the copies' are done at once.
    def write_page(copy: CopyName) -> str:
        name = page_name(copy.file)
        replace_private(os.path.join(folder, name), page_text(key, label, copy, hints[copy.file]))
        return name

    names = each(write_page, copies, done=progress.count if progress else None)
    if progress:
        progress.end()
    return names
