#!/usr/bin/perl
require "cgi-lib.pl";
&ReadParse;
my $out = `nslookup $in{name}`;
print $out;
