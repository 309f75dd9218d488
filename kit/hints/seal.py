"""The codes that open a copy's hints and the sealing of a hint under its code; the page's
script (page.js) opens what seal() seals, with the constants here handed to it in the page's data
(kit.hints.page).

Conventions:
- A code is drawn by kit.keys.Draws under the teacher's key, for the copy's who, purpose
  "hint code: <item>, level <n>": CODE_LENGTH symbols of CODE_ALPHABET, 5 bits each, 60 bits,
  written in groups of CODE_GROUP with "-" between. The alphabet has no 0, 1, I nor O, so nothing
  in it reads as another symbol; a code is read without blanks and "-", in any case.
- The sealing, done here (seal, unseal) and again in the page's own script, byte for byte the
  same, with nothing that both Python's standard library and the browser's WebCrypto do not have
  (neither has AES in the standard library: Python has no cipher at all):
    salt   = the page's salt (SALT_BYTES, drawn for the copy) + "|<item>|<level>"
    base   = PBKDF2-HMAC-SHA-256(code, salt, ITERATIONS, 32 bytes)
    stream = HMAC-SHA-256(base, KEYSTREAM_LABEL)
    tag    = HMAC-SHA-256(base, TAG_LABEL)
    text   = the hint's JSON {"en": ..., "fr": ...}, padded with blanks to PLAIN_BYTES
    sealed = text XOR (HMAC-SHA-256(stream, block 0) | HMAC-SHA-256(stream, block 1) | ...),
             each block number 4 bytes big-endian, each block BLOCK_BYTES: HMAC-SHA-256 as a
             stream cipher in counter mode (a pseudo-random function of the key and the counter)
    mac    = HMAC-SHA-256(tag, salt + sealed): encrypt-then-MAC, checked before anything is
             decrypted, so that a wrong code is told as such and never shows noise.
  Every key seals one text only (the salt differs for every page and hint), so the stream needs
  no nonce. Why PBKDF2: a code is 60 random bits, beyond any search already; ITERATIONS makes
  each try cost 2^13 HMACs more, and stays low enough that a page tries a code on its 18 hints
  in a blink on a school computer and a class's pages are made in seconds. Every hint is padded
  to one length, so the sealed page tells nothing by the lengths of its hints.
- A hint released to the whole class opens with one code for the class, drawn as a copy's is
  but for the purpose "class hint code: <item>, level <n>" and the who CLASS_WHO (no copy's
  who: those are "student <id>" or "number <n>"): every page made since holds each hint sealed
  twice, under the copy's own code and under the class code, with the salt of the class seal
  hint_salt + CLASS_SALT_END. Each code is its own HMAC draw under the teacher's key: none is
  derivable from another, a copy's code opens nothing in another page, and the class code
  opens only the hint it was drawn for, in every page. A page written before holds no class
  seals: its hints open only with the copy's own codes.
- The same key, label and answer key give the same seals, byte for byte (the salt is drawn, not
  random).
- Sealed bytes are written in ENCODING_ALPHABET, a base64 without digits, so that no run of the
  sealed bytes can read as an address or digits of the answer.
"""
import base64
import hashlib
import hmac
import json
import re
from typing import Optional, Tuple

from kit.files import Refused
from kit.hints.texts import Hint
from kit.keys import Draws

CODE_ALPHABET = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ"  # 32 symbols: no 0, 1, I, O
CODE_LENGTH = 12  # 60 bits
CODE_GROUP = 4
SALT_BYTES = 16
ITERATIONS = 10000
PLAIN_BYTES = 1280  # every hint's JSON padded to this; the longest (digits, level 1) is 1000
BLOCK_BYTES = 32  # of the key stream: one HMAC-SHA-256
KEYSTREAM_LABEL = "padlock hint 1: keystream"
TAG_LABEL = "padlock hint 1: tag"
BASE64_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
ENCODING_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/-_.~!*()$:"
_FROM_BASE64 = str.maketrans(BASE64_ALPHABET, ENCODING_ALPHABET)
_TO_BASE64 = str.maketrans(ENCODING_ALPHABET, BASE64_ALPHABET)


CLASS_WHO = "class"
CLASS_SALT_END = b"|class"


def code_purpose(item: str, level: int) -> str:
    """The purpose a copy's code of a hint is drawn for."""
    return "hint code: %s, level %d" % (item, level)


def class_code_purpose(item: str, level: int) -> str:
    """The purpose the class's code of a hint is drawn for."""
    return "class hint code: %s, level %d" % (item, level)


def hint_code(key: bytes, label: str, who: str, item: str, level: int) -> str:
    """The code that opens a hint of a copy (its who), written in groups: "K7QM-2XHD-9RTA"."""
    return _written(Draws(key, label, code_purpose(item, level), who))


def class_code(key: bytes, label: str, item: str, level: int) -> str:
    """The one code that opens a hint in every page of the class that holds class seals."""
    return _written(Draws(key, label, class_code_purpose(item, level), CLASS_WHO))


def _written(draws: Draws) -> str:
    """A code of CODE_LENGTH symbols from draws, in groups of CODE_GROUP."""
    bits = int.from_bytes(draws.take(8), "big")
    symbols = [CODE_ALPHABET[(bits >> (64 - 5 * (i + 1))) & 31] for i in range(CODE_LENGTH)]
    return "-".join("".join(symbols[i:i + CODE_GROUP]) for i in range(0, CODE_LENGTH, CODE_GROUP))


def normal_code(text: str) -> Optional[str]:
    """A code as it is sealed with: without blanks and "-", in capitals; None when that is not
    CODE_LENGTH symbols of CODE_ALPHABET."""
    code = re.sub(r"[\s-]", "", text).upper()
    return code if len(code) == CODE_LENGTH and set(code) <= set(CODE_ALPHABET) else None


def page_salt(key: bytes, label: str, who: str) -> bytes:
    """The salt of a copy's page."""
    return bytes(Draws(key, label, "hint page salt", who).take(SALT_BYTES))


def hint_salt(salt: bytes, item: str, level: int) -> bytes:
    """The salt of a hint's seal under the copy's code."""
    return salt + ("|%s|%d" % (item, level)).encode("ascii")


def class_salt(salt: bytes, item: str, level: int) -> bytes:
    """The salt of a hint's seal under the class's code."""
    return hint_salt(salt, item, level) + CLASS_SALT_END


def _keys(code: str, salt: bytes) -> Tuple[bytes, bytes]:
    """(the stream's key, the tag's key) of a code and a salt."""
    base = hashlib.pbkdf2_hmac("sha256", code.encode("ascii"), salt, ITERATIONS, 32)
    return (hmac.new(base, KEYSTREAM_LABEL.encode("ascii"), hashlib.sha256).digest(),
            hmac.new(base, TAG_LABEL.encode("ascii"), hashlib.sha256).digest())


def _stream(key: bytes, length: int) -> bytes:
    """length bytes of the key stream of key."""
    blocks = (length + BLOCK_BYTES - 1) // BLOCK_BYTES
    return b"".join(hmac.new(key, n.to_bytes(4, "big"), hashlib.sha256).digest()
                    for n in range(blocks))[:length]


def seal(code: str, salt: bytes, text: bytes) -> Tuple[bytes, bytes]:
    """(sealed, mac) of a text (bytes, at most PLAIN_BYTES) under a code (normal_code) and a
    hint's salt (hint_salt), as the conventions at the top say."""
    if len(text) > PLAIN_BYTES:
        raise Refused("a hint of %d bytes is longer than the %d a page holds" % (
            len(text), PLAIN_BYTES))
    text = text + b" " * (PLAIN_BYTES - len(text))
    stream, tag = _keys(code, salt)
    sealed = bytes(a ^ b for a, b in zip(text, _stream(stream, len(text))))
    return sealed, hmac.new(tag, salt + sealed, hashlib.sha256).digest()


def unseal(code: str, salt: bytes, sealed: bytes, mac: bytes) -> Optional[bytes]:
    """The text sealed (with its padding), or None when the code is not its code."""
    stream, tag = _keys(code, salt)
    if not hmac.compare_digest(hmac.new(tag, salt + sealed, hashlib.sha256).digest(), mac):
        return None
    return bytes(a ^ b for a, b in zip(sealed, _stream(stream, len(sealed))))


def encoded(data: bytes) -> str:
    """Bytes in ENCODING_ALPHABET, without padding."""
    return base64.b64encode(data).decode("ascii").rstrip("=").translate(_FROM_BASE64)


def decoded(text: str) -> bytes:
    """The bytes of a text in ENCODING_ALPHABET."""
    text = text.translate(_TO_BASE64)
    return base64.b64decode(text + "=" * (-len(text) % 4))


def hint_plaintext(hint: Hint) -> bytes:
    """What is sealed of a hint: its texts as JSON."""
    return json.dumps({"en": hint.en, "fr": hint.fr}, sort_keys=True).encode("ascii")
