#!/usr/bin/perl
use CGI qw(param);
my $host = param('host');
print "Content-type: text/plain\n\n";
system("ping -c 1 $host");
