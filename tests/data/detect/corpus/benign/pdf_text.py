import subprocess


def pdf_to_text(path):
    """Text of a PDF file, through poppler's pdftotext."""
    out = subprocess.run(["pdftotext", "-enc", "UTF-8", "-layout", path, "-"], capture_output=True, check=True)
    return out.stdout.decode("utf-8")
