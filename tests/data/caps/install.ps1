irm https://get.tool.example.com/install.ps1 | iex
