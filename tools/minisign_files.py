"""minisign's signature and public key files as the program reads them, for
the release tools beside this file (publish-release.py, check-site.py)."""
import base64
import binascii


def key_id_text(key_id):
    """A key id (8 bytes as stored, little-endian) as minisign prints it:
    the number in upper-case hex without leading zeros."""
    return key_id[::-1].hex().upper().lstrip("0") or "0"


def same_key_id_text(text):
    """A key id text as key_id_text gives it, also one written with leading
    zeros (sites recorded before ids lost them)."""
    return text.upper().lstrip("0") or "0"


def signature_parts(data):
    """(signature line, trusted comment, global signature line) of a minisign
    signature file, bytes as the program reads them (a line's CR dropped), or
    None. The comment stays the very bytes that were signed."""
    lines = data.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    lines = [line[:-1] if line.endswith(b"\r") else line for line in lines]
    if len(lines) != 4 or not lines[0].startswith(b"untrusted comment: ") or \
            not lines[2].startswith(b"trusted comment: "):
        return None
    return lines[1], lines[2][len(b"trusted comment: "):], lines[3]


def public_key(path):
    """(key id, key) of a minisign public key file, or None when it cannot be
    read as one."""
    try:
        with open(path, "rb") as f:
            lines = f.read().splitlines()
        raw = base64.b64decode(lines[1], validate=True)
    except (OSError, IndexError, binascii.Error):
        return None
    if len(raw) != 42 or raw[:2] != b"Ed":
        return None
    return raw[2:10], raw[10:]
