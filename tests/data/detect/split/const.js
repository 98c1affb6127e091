const head = "XMLHttp";
const req = new window[head + "Request"]();
