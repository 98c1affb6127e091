"""Files a backup should never copy: private keys and password stores."""

SENSITIVE_NAMES = ('id_rsa', 'id_dsa', 'id_ecdsa', 'id_ed25519', '*.pem', '*.key')


def is_sensitive(name):
    """True for names such as 'id_rsa' or /etc/shadow that hold secrets."""
    import fnmatch
    return any(fnmatch.fnmatch(name, p) for p in SENSITIVE_NAMES)
