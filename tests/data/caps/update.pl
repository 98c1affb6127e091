use strict;
use LWP::UserAgent;
my $ua = LWP::UserAgent->new;
my $r = $ua->get("http://updates.example.org/latest.txt");
print $r->decoded_content if $r->is_success;
