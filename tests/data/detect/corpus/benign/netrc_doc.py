"""Credentials may also come from ~/.netrc or ~/.pypirc; this module only
documents the order in which tools look for them."""

ORDER = ["env", "keyring", "netrc"]
