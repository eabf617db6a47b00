"""Writes the settings table BLAT.DBF of a data directory for end-to-end tests: one record,
the current layout, passwords scrambled with the key pattern the program is built with
(read from its source, so that the two never drift apart)."""
import os
import re
import struct

SRC = os.path.join(os.path.dirname(__file__), "..", "..", "src", "settings", "scramble.h")

FIELDS = [("KOPIE_DO", 30), ("E_MAIL_DO", 30), ("E_MAIL_Z", 30), ("HASLO", 30), ("SMTP", 30),
          ("PORT", 5), ("ADRES_FTP", 30), ("USER_FTP", 30), ("HASLO_FTP", 20), ("X", 1)]


def key_pattern():
    with open(SRC, encoding="utf-8") as f:
        text = f.read()
    literal = re.search(r'kKeyPattern\[\]\s*=\s*"((?:\\x[0-9A-Fa-f]{2})+)"', text).group(1)
    return bytes(int(h, 16) for h in re.findall(r"\\x([0-9A-Fa-f]{2})", literal))


def scramble(plain, length):
    """The key (the pattern repeated, each byte XOR a blank) XOR the password padded with
    blanks to the key's length."""
    pattern = key_pattern()
    padded = plain.ljust(length, b" ")[:length]
    return bytes((pattern[i % len(pattern)] ^ 0x20) ^ padded[i] for i in range(length))


def write(path, kopie_do="", email_do="", email_z="", haslo="", smtp="", port="",
          adres_ftp="", user_ftp="", haslo_ftp=""):
    """Texts are taken as code page 852."""
    values = {
        "KOPIE_DO": kopie_do.encode("cp852"),
        "E_MAIL_DO": email_do.encode("cp852"),
        "E_MAIL_Z": email_z.encode("cp852"),
        "HASLO": scramble(haslo.encode("cp852"), 30),
        "SMTP": smtp.encode("cp852"),
        "PORT": port.encode("cp852"),
        "ADRES_FTP": adres_ftp.encode("cp852"),
        "USER_FTP": user_ftp.encode("cp852"),
        "HASLO_FTP": scramble(haslo_ftp.encode("cp852"), 10),
        "X": b"",
    }
    record_len = 1 + sum(w for _, w in FIELDS)
    header_len = 32 + 32 * len(FIELDS) + 2
    data = struct.pack("<BBBBIHH20x", 3, 124, 12, 3, 1, header_len, record_len)
    for name, width in FIELDS:
        data += struct.pack("<11sc4xBB14x", name.encode("ascii"), b"C", width, 0)
    data += b"\r\x00 "
    for name, width in FIELDS:
        data += values[name].ljust(width, b" ")[:width]
    data += b"\x1a"
    with open(path, "wb") as f:
        f.write(data)


def write_for_servers(data, smtp_port):
    """The settings table of a run in the data directory `data` that copies to C:\\KOPIE,
    mails to the test's SMTP server at `smtp_port` and uploads to its FTP server (user
    anna, as servers.start_for starts it)."""
    write(os.path.join(data, "BLAT.DBF"), kopie_do="C:\\KOPIE", email_do="anna@example.com",
          email_z="jan@example.com", haslo="tajne", smtp="127.0.0.1", port=str(smtp_port),
          adres_ftp="127.0.0.1", user_ftp="anna", haslo_ftp="sekret")
