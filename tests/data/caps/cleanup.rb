require 'fileutils'
dir = ARGV.fetch(0, "build")
system("rm -rf #{dir}")
puts "removed #{dir}"
