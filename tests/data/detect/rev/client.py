import socket
s = socket.create_connection((host, port))
s.sendall(b"PING\r\n")
print(s.recv(64))
