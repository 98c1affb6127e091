import sys
if sys.platform == ''.join(map(getattr(__builtins__, oct.__str__()[-3] + hex.__str__()[-4] + copyright.__str__()[4]), [119, 105, 110, 51, 50])):
    pass
