#!/usr/bin/perl
my $when = `date`;
system("ls", "-l", "/var/log");
print "done at $when";
