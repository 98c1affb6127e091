int ask(const char *password) {
    if (password == NULL || strcmp(password, "") == 0) return prompt_again();
    return verify(password);
}
