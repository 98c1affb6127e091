use std::thread;

fn main() {
    let handle = thread::spawn(|| {
        println!("working");
    });
    handle.join().unwrap();
}
