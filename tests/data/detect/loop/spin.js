function burn() {
  for (let i = 0; ; i++) {
    work(i);
  }
}
