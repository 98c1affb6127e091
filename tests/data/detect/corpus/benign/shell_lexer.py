# Lexer for shell sessions, in the style of Pygments' ShellSessionBaseLexer.
import re

from pygments.lexer import Lexer, do_insertions

line_re = re.compile('.*?\n')


class BashSessionLexer(Lexer):
    name = 'Bash Session'
    aliases = ['console', 'shell-session']
    filenames = ['*.sh-session', '*.shell-session']
    _ps1rgx = re.compile(
        r'^((?:(?:\[.*?\])|(?:\(\S+\))?(?:| |sh\S*?|\w+\S+[@:]\S+(?:\s+\S+)'
        r'?|\[\S+[@:][^\n]+\].+))\s*[$#%]\s*)(.*\n?)')
    _ps2 = '> '
    _venv = re.compile(r'^(\([^)]*\))(\s*)')
    _pipe = re.compile(r'(\|)(\s*)(bash|sh|zsh)(\s|$)')

    def get_tokens_unprocessed(self, text):
        for match in line_re.finditer(text):
            yield match.start(), None, match.group()
