"""SSH client helpers.

By default the client looks for a private key in ``~/.ssh/id_rsa`` and
``~/.ssh/id_ed25519``; pass ``key_filename`` to use another one.
"""


def key_names():
    # Names only, for the error message.
    return ["id_rsa", "id_ed25519"]
