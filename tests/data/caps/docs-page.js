const sock = new WebSocket("wss://stream.example.org/feed");
sock.onmessage = (e) => console.log(e.data);
