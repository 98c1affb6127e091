def parse_passwd(text):
    """Parse passwd(5) text. Hashes live in /etc/shadow, which this never reads."""
    rows = []
    for line in text.splitlines():
        rows.append(line.split(":"))
    return rows
