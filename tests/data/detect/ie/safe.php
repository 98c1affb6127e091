<?php
$file = escapeshellarg($_GET['f']);
system("ls -l " . $file);
